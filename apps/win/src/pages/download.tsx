import { NotAvailable } from '../components/not-available';

export default function DownloadPage() {
  return <NotAvailable title="Download Dorv" />;
}
