import { checkLauncherUpdate, type UpdateDescriptor } from "../bridge";

export const CHECK_TIMEOUT_MS = 15000;
export const INSTALL_TIMEOUT_MS = 120000;
// The shell asks its endpoints one after the other, each within the time-out.
const SHELL_CHECK_MS = __UPDATE_ENDPOINT_COUNT__ * CHECK_TIMEOUT_MS;
const ATTEMPTS = 3;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Up to three checks, 1 s after the first failure and 2 s after the second. */
export async function checkForLauncherUpdate(): Promise<UpdateDescriptor | null> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await checkLauncherUpdate(CHECK_TIMEOUT_MS, SHELL_CHECK_MS);
    } catch (e) {
      if (attempt === ATTEMPTS) throw e;
      await wait(attempt * 1000);
    }
  }
}

// One check per page load, shared by every gate that is shown; only Retry
// drops it so that the next run asks again.
let sharedUpdateCheck: Promise<UpdateDescriptor | null> | null = null;

export function sharedCheck(): Promise<UpdateDescriptor | null> {
  if (!sharedUpdateCheck) {
    sharedUpdateCheck = checkForLauncherUpdate();
    // Runs await it; an abandoned one must not surface as unhandled.
    sharedUpdateCheck.catch(() => {});
  }
  return sharedUpdateCheck;
}

export const isSharedCheck = (check: Promise<unknown>) => check === sharedUpdateCheck;
export function clearSharedUpdateCheck(): void {
  sharedUpdateCheck = null;
}
