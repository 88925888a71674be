// What other code may import from the compose feature. Everything else in this folder is private to it.
export { ComposePanel } from './components/compose-panel';
export { openDraft } from './model/compose-store';
