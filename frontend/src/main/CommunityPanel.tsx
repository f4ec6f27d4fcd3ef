import { openExternal } from "../commands";
import { CHAT_INVITE_URL, CROWDFUNDING_URL, VIDEO_CHANNEL_URL } from "../links";

const SERVICES = [
  { label: "Discord", line: "Join the conversation", url: CHAT_INVITE_URL, colour: "88, 101, 242" },
  { label: "YouTube", line: "Dev updates & gameplay", url: VIDEO_CHANNEL_URL, colour: "255, 0, 0" },
  { label: "Support us on Patreon", line: "Support the project", url: CROWDFUNDING_URL, colour: "255, 66, 77" },
];

export function CommunityPanel() {
  return (
    <aside className="card-arcane community-panel">
      <h2 className="text-gradient-gold">Community</h2>
      <div className="community-links">
        {SERVICES.map((s) => (
          <button
            key={s.label}
            type="button"
            className="community-link glow-gold"
            style={{ background: `linear-gradient(to bottom right, rgba(${s.colour}, 0.4), rgba(${s.colour}, 0.1))` }}
            onClick={() => openExternal(s.url)}
          >
            <span className="community-label">{s.label}</span>
            <span className="community-line">{s.line}</span>
          </button>
        ))}
      </div>
    </aside>
  );
}
