import { createRoot } from "react-dom/client";
import { LauncherApp } from "./LauncherApp";
// One style sheet in the build: the palette and shared looks first.
import "./styles/base.css";
import "./styles/gate.css";
import "./styles/main.css";
import "./styles/install.css";
import "./styles/location.css";
import "./styles/graphics.css";

createRoot(document.getElementById("root")!).render(<LauncherApp />);
