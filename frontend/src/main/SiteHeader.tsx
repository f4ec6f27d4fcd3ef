import { openExternal } from "../commands";
import { COMMUNITY_URL, HOME_URL, NEWS_URL, SUPPORT_URL } from "../links";

const NAV: [string, string][] = [
  ["Home", HOME_URL],
  ["News", NEWS_URL],
  ["Community", COMMUNITY_URL],
  ["Support", SUPPORT_URL],
];

export function SiteHeader() {
  return (
    <header className="site-header">
      <img className="site-logo" src="/brand/logo.png" alt="Tirnel" />
      <nav className="site-nav">
        {NAV.map(([label, url]) => (
          <button key={label} type="button" className="nav-link" onClick={() => openExternal(url)}>
            {label}
          </button>
        ))}
      </nav>
    </header>
  );
}
