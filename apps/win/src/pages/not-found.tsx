import { Link } from 'react-router';

export default function NotFoundPage() {
  return (
    <main className="not-found">
      <h1>Page not found</h1>
      <p>The page you're looking for doesn't exist or has been moved.</p>
      <Link to="/">Back to home</Link>
    </main>
  );
}
