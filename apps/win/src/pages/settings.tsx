import { AiSettingsSection } from '../features/ai';

export default function SettingsPage() {
  return (
    <section className="flex max-w-3xl flex-col gap-6 p-6">
      <h1 className="text-2xl font-semibold">Settings</h1>
      <AiSettingsSection />
    </section>
  );
}
