import { Link } from 'react-router';

export default function NotFoundPage() {
  return (
    <main className="not-found flex min-h-screen flex-col items-center justify-center gap-3 text-white" style={{ background: '#080c15' }}>
      <p className="m-0 text-8xl font-bold" style={{ color: '#10B981' }}>
        404
      </p>
      <h1>Page not found</h1>
      <p>The page you're looking for doesn't exist or has been moved.</p>
      <Link to="/">Back to home</Link>
    </main>
  );
}
