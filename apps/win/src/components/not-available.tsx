/** The plain state of a page whose feature is not built yet: no data, fake or otherwise. */
export function NotAvailable({ title }: { title: string }) {
  return (
    <section className="not-available">
      <h1>{title}</h1>
      <p>This page is not available yet.</p>
    </section>
  );
}

export function Spinner() {
  return (
    <div className="spinner-wrap" role="status" aria-label="Loading">
      <span className="spinner" />
    </div>
  );
}
