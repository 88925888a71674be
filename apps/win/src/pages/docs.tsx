import { Link, useParams } from 'react-router';
import { NotAvailable } from '../components/not-available';

export default function DocsPage() {
  const section = useParams()['*'];
  return (
    <div className="docs">
      <nav>
        <Link to="/app">Open App</Link>
      </nav>
      <NotAvailable title={section ? `Documentation: ${section}` : 'Documentation'} />
    </div>
  );
}
