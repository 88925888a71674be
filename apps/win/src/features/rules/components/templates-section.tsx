import { useState } from 'react';
import { useTemplatesStore } from '../stores/templates-store';
import { fieldClass, SettingsSection } from './section';

/** Settings "Templates": the saved templates with Delete, and a form that adds one (a name is required). */
export function TemplatesSection() {
  const templates = useTemplatesStore((s) => s.templates);
  const [name, setName] = useState('');
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const add = () => {
    if (name.trim() === '') return;
    useTemplatesStore.getState().addTemplate(name.trim(), subject, body);
    setName('');
    setSubject('');
    setBody('');
  };
  return (
    <SettingsSection title="Templates">
      {templates.length > 0 && (
        <ul aria-label="Saved templates" className="m-0 flex list-none flex-col gap-1 p-0">
          {templates.map((t) => (
            <li key={t.id} className="flex items-center gap-2">
              <span className="font-medium">{t.name}</span>
              <span className="truncate text-sm text-muted">{t.subject}</span>
              <button type="button" className="ml-auto" aria-label={`Delete template ${t.name}`} onClick={() => useTemplatesStore.getState().removeTemplate(t.id)}>
                Delete
              </button>
            </li>
          ))}
        </ul>
      )}
      <input className={fieldClass} aria-label="Template name" placeholder="Template name" value={name} onChange={(e) => setName(e.target.value)} />
      <input className={fieldClass} aria-label="Template subject" placeholder="Subject" value={subject} onChange={(e) => setSubject(e.target.value)} />
      <textarea className={fieldClass} aria-label="Template body" placeholder="Body" rows={3} value={body} onChange={(e) => setBody(e.target.value)} />
      <button type="button" className="w-fit" disabled={name.trim() === ''} onClick={add}>
        Add Template
      </button>
    </SettingsSection>
  );
}
