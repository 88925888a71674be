// What other code may import from the security feature. Everything else in this folder is private to it.
export { SecurityDashboard } from './components/security-dashboard';
export { AboutPage } from './components/about-page';
export { HowItWorks } from './components/how-it-works';
