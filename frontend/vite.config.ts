import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

// The page's build settings are cache variables of cmake/settings.cmake. The
// CMake build hands over the file it writes from its cache; a run outside it
// (the unit tests, the development server) takes the defaults written there.
function buildSettings(): Record<string, unknown> {
  const file = process.env.TIRNEL_PAGE_SETTINGS;
  if (file) return JSON.parse(readFileSync(file, "utf8"));
  const cmake = readFileSync(new URL("../cmake/settings.cmake", import.meta.url), "utf8");
  return Object.fromEntries([...cmake.matchAll(/set\((TIRNEL_\w+) "([^"]*)" CACHE\b/g)].map((m) => [m[1], m[2]]));
}

const settings = buildSettings();
// The page waits as long as the shell's update check may take: one time-out
// per endpoint of the application configuration.
const appConfig = JSON.parse(readFileSync(new URL("../config/tirnel.conf.json.in", import.meta.url), "utf8"));
const updateEndpoints: unknown = appConfig.plugins?.updater?.endpoints;
if (!Array.isArray(updateEndpoints) || updateEndpoints.length === 0)
  throw new Error("config/tirnel.conf.json.in: plugins.updater.endpoints is not a list of endpoints");
const setting = (name: string) => {
  if (typeof settings[name] !== "string") throw new Error(`build setting ${name} is missing`);
  return JSON.stringify(settings[name]);
};

export default defineConfig({
  define: {
    __LAUNCHER_VERSION__: setting("TIRNEL_LAUNCHER_VERSION"),
    __WEBSITE_HOST__: setting("TIRNEL_WEBSITE_HOST"),
    __CHAT_INVITE_URL__: setting("TIRNEL_CHAT_INVITE_URL"),
    __VIDEO_CHANNEL_URL__: setting("TIRNEL_VIDEO_CHANNEL_URL"),
    __CROWDFUNDING_URL__: setting("TIRNEL_CROWDFUNDING_URL"),
    __UPDATE_ENDPOINT_COUNT__: JSON.stringify(updateEndpoints.length),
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
