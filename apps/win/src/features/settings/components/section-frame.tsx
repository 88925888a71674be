/** An inline confirmation with Cancel and the action's own button. */
export function Confirm({ title, text, action, onConfirm, onCancel }: { title: string; text: string; action: string; onConfirm(): void; onCancel(): void }) {
  return (
    <div role="dialog" aria-label={title} aria-modal="true" className="rounded border border-red-400 p-3">
      <h3 className="m-0">{title}</h3>
      <p>{text}</p>
      <div className="flex gap-2">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="text-red-600" onClick={onConfirm}>
          {action}
        </button>
      </div>
    </div>
  );
}
