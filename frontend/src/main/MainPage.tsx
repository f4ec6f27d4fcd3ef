import { InstallBar } from "../install/InstallBar";
import { CommunityPanel } from "./CommunityPanel";
import { NewsPanel } from "./NewsPanel";
import { SiteHeader } from "./SiteHeader";

export function MainPage() {
  return (
    <div className="main-page">
      <div className="main-column">
        <SiteHeader />
        <div className="main-content">
          <NewsPanel />
          <CommunityPanel />
        </div>
        <InstallBar />
      </div>
    </div>
  );
}
