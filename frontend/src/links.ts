// The maker's outside addresses and the launcher version: build settings (see vite.config.ts).
export const WEBSITE_DOMAIN = __WEBSITE_HOST__;
const site = `https://${WEBSITE_DOMAIN}`;

export const HOME_URL = `${site}/`;
export const NEWS_URL = `${site}/news`;
export const COMMUNITY_URL = `${site}/community`;
export const SUPPORT_URL = `${site}/support`;
export const NEWS_EMBED_URL = `${site}/news/embed`;
export const CHAT_INVITE_URL = __CHAT_INVITE_URL__;
export const VIDEO_CHANNEL_URL = __VIDEO_CHANNEL_URL__;
export const CROWDFUNDING_URL = __CROWDFUNDING_URL__;

export const LAUNCHER_VERSION = __LAUNCHER_VERSION__;
