import { createRoot } from "react-dom/client";
import { LauncherApp } from "./LauncherApp";
import "./styles.css";

createRoot(document.getElementById("root")!).render(<LauncherApp />);
