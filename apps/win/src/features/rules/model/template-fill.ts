import { useTemplatesStore, type Template } from '../stores/templates-store';

/** What a chosen template puts into compose: its subject and its body, both as the plain text the user typed. */
export type TemplateFill = { subject: string; body: string };

/** The subject and body that applying template `id` sets in compose; null when there is no such template. */
export function templateFill(id: string): TemplateFill | null {
  const template = useTemplatesStore.getState().getTemplate(id);
  return template ? { subject: template.subject, body: template.body } : null;
}

/** The templates compose offers under "Apply template...", by name. */
export const useTemplates = (): Template[] => useTemplatesStore((s) => s.templates);
