import { Link } from 'react-router';

export default function LandingPage() {
  return (
    <main className="landing">
      <h1>Dorv</h1>
      <p>Secure split-channel messaging for email.</p>
      <p>
        <Link to="/download">Download Dorv</Link>
      </p>
      <p>
        <Link to="/demo">Or try the web demo</Link>
      </p>
      <footer>
        <Link to="/privacy">Privacy</Link> · <Link to="/terms">Terms</Link> · <Link to="/docs">Docs</Link>
      </footer>
    </main>
  );
}
