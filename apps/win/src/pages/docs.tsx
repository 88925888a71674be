import { Link, useParams } from 'react-router';
import { NotAvailable } from '../components/not-available';
import { HowItWorks } from '../features/security';

export default function DocsPage() {
  const section = useParams()['*'];
  return (
    <div className="docs">
      <nav>
        <Link to="/app">Open App</Link>
      </nav>
      {section === 'security' ? <HowItWorks /> : <NotAvailable title={section ? `Documentation: ${section}` : 'Documentation'} />}
    </div>
  );
}
