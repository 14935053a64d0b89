/** The sample project every preview folder starts as, so a fresh preview shows a working board. */

export const SAMPLE_ENTRY = "kivo-sample/overview.canvas";

function paletteShortcut(): string {
  const platform = typeof navigator === "undefined" ? "" : navigator.platform;
  return platform === "" || /Mac|iPhone|iPad/.test(platform) ? "⌘K" : "Ctrl+K";
}

function board(value: unknown): string {
  return JSON.stringify(value, null, 2) + "\n";
}

function overview(): string {
  return board({
    nodes: [
      { id: "grp-system", type: "group", x: -40, y: -80, width: 1060, height: 560, label: "Checkout system" },
      {
        id: "n-intro",
        type: "text",
        x: 0,
        y: -20,
        width: 300,
        height: 200,
        color: "5",
        text: `# Welcome to kivo\n\nThis board is a plain JSON Canvas file in your repository.\n\n- Drag files from the tree onto the board\n- Connect cards by dragging from their edges\n- Press ${paletteShortcut()} for the command palette`,
      },
      {
        id: "n-api",
        type: "text",
        x: 380,
        y: -20,
        width: 280,
        height: 160,
        color: "4",
        text: "## Orders API\n\n`POST /orders`\n`POST /orders/:id/pay`",
      },
      { id: "n-spec", type: "file", x: 0, y: 220, width: 420, height: 220, file: "kivo-sample/docs/payments.md" },
      { id: "n-proto", type: "file", x: 720, y: -20, width: 280, height: 460, file: "kivo-sample/prototypes/checkout.html" },
      { id: "n-db", type: "file", x: 460, y: 220, width: 220, height: 220, file: "kivo-sample/schema.sql" },
      { id: "n-sub", type: "file", x: 1100, y: -20, width: 260, height: 140, file: "kivo-sample/payments-flow.canvas" },
      { id: "n-link", type: "link", x: 1100, y: 160, width: 260, height: 100, url: "https://jsoncanvas.org/spec/1.0/" },
    ],
    edges: [
      { id: "e1", fromNode: "n-intro", fromSide: "right", toNode: "n-api", toSide: "left", label: "calls" },
      { id: "e2", fromNode: "n-api", fromSide: "bottom", toNode: "n-db", toSide: "top", label: "SQL" },
      { id: "e3", fromNode: "n-api", fromSide: "right", toNode: "n-proto", toSide: "left", label: "renders" },
      { id: "e4", fromNode: "n-spec", fromSide: "right", toNode: "n-db", toSide: "left", color: "3" },
      { id: "e5", fromNode: "n-proto", fromSide: "right", toNode: "n-sub", toSide: "left", label: "details" },
    ],
  });
}

function flow(): string {
  return board({
    nodes: [
      { id: "a", type: "text", x: 0, y: 0, width: 220, height: 90, text: "### Cart" },
      { id: "b", type: "text", x: 300, y: 0, width: 220, height: 90, color: "2", text: "### Payment intent" },
      { id: "c", type: "text", x: 600, y: 0, width: 220, height: 90, color: "4", text: "### Receipt" },
    ],
    edges: [
      { id: "ab", fromNode: "a", fromSide: "right", toNode: "b", toSide: "left" },
      { id: "bc", fromNode: "b", fromSide: "right", toNode: "c", toSide: "left", label: "webhook" },
    ],
  });
}

const PAYMENTS = `# Payments

How an order gets paid.

\`\`\`mermaid
sequenceDiagram
  Client->>API: POST /orders/:id/pay
  API->>Provider: create payment intent
  Provider-->>API: intent id
  Provider->>API: webhook: payment succeeded
  API-->>Client: receipt
\`\`\`

| state | meaning |
|---|---|
| pending | created, not paid yet |
| paid | the provider confirmed the payment |
`;

const SCHEMA = `CREATE TABLE orders (
  id          BIGSERIAL PRIMARY KEY,
  total_cents INTEGER NOT NULL,
  status      TEXT NOT NULL DEFAULT 'pending'
);
`;

const CHECKOUT = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Checkout</title>
<style>
  :root { color-scheme: light dark; font-family: system-ui, sans-serif; }
  body { margin: 0; padding: 24px; background: light-dark(#f6f7f9, #15171b); color: light-dark(#16191e, #e6e8eb); }
  .card { max-width: 320px; margin: auto; padding: 20px; border-radius: 12px; background: light-dark(#fff, #1e2126); }
  .row { display: flex; justify-content: space-between; margin: 6px 0; }
  input { width: 100%; box-sizing: border-box; padding: 8px; margin: 12px 0; border-radius: 6px; border: 1px solid #888; }
  button { width: 100%; padding: 10px; border: 0; border-radius: 8px; background: #088088; color: #fff; font-weight: 600; }
  #done { display: none; margin-top: 12px; text-align: center; }
</style>
</head>
<body>
<div class="card">
  <h2>Order summary</h2>
  <div class="row"><span>Notebook</span><span>$12.00</span></div>
  <div class="row"><span>Pen</span><span>$3.50</span></div>
  <div class="row"><strong>Total</strong><strong>$15.50</strong></div>
  <input placeholder="Card number" inputmode="numeric" autocomplete="cc-number">
  <button onclick="document.getElementById('done').style.display='block'">Pay $15.50</button>
  <p id="done">Payment received — thank you!</p>
</div>
</body>
</html>
`;

export const SAMPLE_FILES: Record<string, string> = {
  "kivo-sample/overview.canvas": overview(),
  "kivo-sample/payments-flow.canvas": flow(),
  "kivo-sample/docs/payments.md": PAYMENTS,
  "kivo-sample/schema.sql": SCHEMA,
  "kivo-sample/prototypes/checkout.html": CHECKOUT,
};
