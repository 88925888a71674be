import { Link } from 'react-router';
import { isDesktopShell, openExternal } from '../lib/bridge';
import { config } from '../lib/config';

/**
 * A link to one of the product web site's own pages (privacy policy, terms). In the window, which has no
 * back button, the site's page opens in the system browser; on the web site it is a page of its own.
 */
export function SiteLink({ path, className, children }: { path: '/terms' | '/privacy'; className?: string; children: string }) {
  if (!isDesktopShell()) {
    return (
      <Link to={path} className={className}>
        {children}
      </Link>
    );
  }
  return (
    <a
      href={`${config.siteUrl}${path}`}
      className={className}
      onClick={(e) => {
        e.preventDefault();
        void openExternal(`${config.siteUrl}${path}`);
      }}
    >
      {children}
    </a>
  );
}
