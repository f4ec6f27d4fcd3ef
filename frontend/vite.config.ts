import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

// The maker's outside addresses are build settings; the defaults resolve nowhere.
const env = (name: string, fallback: string) => JSON.stringify(process.env[name] || fallback);
const websiteHost = process.env.TIRNEL_WEBSITE_HOST || "ws.invalid";
// The page waits as long as the shell's update check may take: one time-out
// per endpoint of the application configuration.
const appConfig = JSON.parse(readFileSync(new URL("../config/tirnel.conf.json.in", import.meta.url), "utf8"));
const updateEndpoints: unknown = appConfig.plugins?.updater?.endpoints;
if (!Array.isArray(updateEndpoints) || updateEndpoints.length === 0)
  throw new Error("config/tirnel.conf.json.in: plugins.updater.endpoints is not a list of endpoints");

export default defineConfig({
  define: {
    __WEBSITE_HOST__: JSON.stringify(websiteHost),
    __CHAT_INVITE_URL__: env("TIRNEL_CHAT_INVITE_URL", "https://chat.invalid/invite/tirnel"),
    __VIDEO_CHANNEL_URL__: env("TIRNEL_VIDEO_CHANNEL_URL", "https://video.invalid/@tirnel/videos?sub_confirmation=1"),
    __UPDATE_ENDPOINT_COUNT__: JSON.stringify(updateEndpoints.length),
    __CROWDFUNDING_URL__: env("TIRNEL_CROWDFUNDING_URL", "https://crowdfunding.invalid/tirnel"),
  },
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
