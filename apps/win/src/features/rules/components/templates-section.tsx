import { useState } from 'react';
import { SettingsList, SettingsRow } from '../../../components/settings-list';
import { useTemplatesStore } from '../stores/templates-store';
import { SettingsSection } from '../../../components/settings-section';
import { fieldClass } from './section';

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
        <SettingsList label="Saved templates">
          {templates.map((t) => (
            <SettingsRow key={t.id} action={{ text: 'Delete', name: `Delete template ${t.name}`, onClick: () => useTemplatesStore.getState().removeTemplate(t.id) }}>
              <span className="font-medium">{t.name}</span>
              <span className="truncate text-sm text-muted">{t.subject}</span>
            </SettingsRow>
          ))}
        </SettingsList>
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
