import { AssistantPanel } from '../features/ai';

export default function SearchPage() {
  return (
    <section className="flex max-w-3xl flex-col gap-4 p-6">
      <h1 className="text-2xl font-semibold">Search</h1>
      <AssistantPanel />
    </section>
  );
}
