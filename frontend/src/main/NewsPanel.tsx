import { useEffect, useState } from "react";
import { siteMayBeFramed } from "../bridge";
import { openExternal } from "../commands";
import { NEWS_EMBED_URL, NEWS_URL, WEBSITE_DOMAIN } from "../links";

export const NEWS_TIMEOUT_MS = 6000;

/** Whether the site answers at url at all: a request whose answer the page
 * cannot read (no-cors), so any HTTP answer counts; it fails only on a
 * network error (no name, refused, reset, TLS failure). */
function siteAnswers(url: string): Promise<boolean> {
  return fetch(url, { method: "HEAD", mode: "no-cors", cache: "no-store", credentials: "omit" }).then(
    () => true,
    () => false,
  );
}

export function NewsPanel() {
  // A page the site once hung gets no frame and no request to the site: it
  // offers the browser at once.
  const [framed] = useState(siteMayBeFramed);
  // A frame may fire "load" for the web view's own error page when its
  // request fails (Chromium-based views do), so the news counts as loaded
  // only once the site has answered too.
  const [frameLoaded, setFrameLoaded] = useState(false);
  const [siteAnswered, setSiteAnswered] = useState(false);
  const [timedOut, setTimedOut] = useState(!framed);
  const loaded = frameLoaded && siteAnswered;

  useEffect(() => {
    if (!framed) return;
    let live = true;
    void siteAnswers(NEWS_EMBED_URL).then((answered) => live && answered && setSiteAnswered(true));
    return () => {
      live = false;
    };
  }, [framed]);

  useEffect(() => {
    if (loaded || !framed) return;
    const timer = setTimeout(() => setTimedOut(true), NEWS_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [loaded, framed]);

  return (
    <section className="card-arcane news-panel">
      <div className="news-head">
        <h2 className="text-gradient-gold">News &amp; Updates</h2>
        <button type="button" className="news-all" onClick={() => openExternal(NEWS_URL)}>
          View all →
        </button>
      </div>
      <div className="news-body">
        {framed && (
          <iframe
            className={`news-frame${loaded ? " is-loaded" : ""}`}
            src={NEWS_EMBED_URL}
            title="Tirnel news"
            loading="lazy"
            sandbox="allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox"
            referrerPolicy="no-referrer-when-downgrade"
            onLoad={() => setFrameLoaded(true)}
          />
        )}
        <div className={`news-overlay${loaded ? " is-hidden" : ""}`}>
          {!timedOut ? (
            <>
              <p>Loading news from {WEBSITE_DOMAIN}...</p>
              <div className="spinner" aria-hidden="true" />
            </>
          ) : (
            <>
              <p>Couldn't load the news feed. Check your connection or open the news on {WEBSITE_DOMAIN}.</p>
              <button type="button" className="btn-secondary" onClick={() => openExternal(NEWS_URL)}>
                Open in browser
              </button>
            </>
          )}
        </div>
      </div>
    </section>
  );
}
