// What other code may import from the settings feature. Everything else in this folder is private to it.
export { SettingsPage } from './components/settings-page';
export { logOut } from './model/account-actions';
