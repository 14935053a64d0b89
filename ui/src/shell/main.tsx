import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { platformCaps } from "../native";
import { App } from "./App";
import "../agents/boot";
import "./index.css";

// The capabilities query is the page's first message to the back end, sent
// before anything renders so that its answer is usually in by first paint.
platformCaps();

const element = document.getElementById("root");
if (!element) throw new Error("Missing #root element");

createRoot(element).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
