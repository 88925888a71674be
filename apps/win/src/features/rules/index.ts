// What other code may import from the rules feature. Everything else in this folder is private to it.
export { FiltersPage } from './components/filters-page';
export { TemplatesSection } from './components/templates-section';
export { LabelsSection } from './components/labels-section';
export { VacationSection } from './components/vacation-section';
export { startRulesBackground } from './tasks/start-rules';
// Compose's "Apply template...": the templates by name, and the subject and body one of them sets.
export { templateFill, useTemplates, type TemplateFill } from './model/template-fill';
export type { Template } from './stores/templates-store';
