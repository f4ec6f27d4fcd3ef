declare const __LAUNCHER_VERSION__: string;
declare const __WEBSITE_HOST__: string;
declare const __CHAT_INVITE_URL__: string;
declare const __VIDEO_CHANNEL_URL__: string;
declare const __CROWDFUNDING_URL__: string;
declare const __UPDATE_ENDPOINT_COUNT__: number;
