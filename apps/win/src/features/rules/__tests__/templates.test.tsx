import { screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../../testing/render';
import { templateFill, TemplatesSection } from '..';
import { useTemplatesStore } from '../stores/templates-store';

beforeEach(() => useTemplatesStore.getState().clearTemplates());

describe('templates', () => {
  it('are added in settings with a required name, fill compose with their subject and body, and are deleted', async () => {
    const { user } = renderWithProviders(<TemplatesSection />, { path: '/app/settings' });
    const add = screen.getByRole('button', { name: 'Add Template' });
    expect(add).toBeDisabled();
    await user.type(screen.getByLabelText('Template name'), '  ');
    expect(add).toBeDisabled();
    await user.type(screen.getByLabelText('Template name'), 'Thanks');
    await user.type(screen.getByLabelText('Template subject'), 'Thank you');
    await user.type(screen.getByLabelText('Template body'), 'Dear <b>friend</b>,{Enter}thanks!');
    await user.click(add);

    const [template] = useTemplatesStore.getState().templates;
    expect(template).toMatchObject({ name: 'Thanks', subject: 'Thank you' });
    expect(template!.id).toMatch(/^tmpl-[0-9a-f]{16}$/);
    expect(screen.getByLabelText('Template name')).toHaveValue('');
    // What compose receives is the text as typed; compose itself decides how rich text shows it.
    expect(templateFill(template!.id)).toEqual({ subject: 'Thank you', body: 'Dear <b>friend</b>,\nthanks!' });
    expect(templateFill('tmpl-missing')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Delete template Thanks' }));
    expect(useTemplatesStore.getState().templates).toEqual([]);
    expect(templateFill(template!.id)).toBeNull();
  });
});
