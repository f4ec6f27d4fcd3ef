import { LauncherUpdateGate } from "./gate/LauncherUpdateGate";
import { MainPage } from "./main/MainPage";

export function LauncherApp() {
  return (
    <LauncherUpdateGate>
      <MainPage />
    </LauncherUpdateGate>
  );
}
