// The renderer draws into a canvas inside its container; these few rules make the map, the canvas container
// and the canvas fill the component's box, and place markers, without the renderer's whole style sheet.
const RULES = `
.maplibregl-map { position: absolute; inset: 0; overflow: hidden; }
.maplibregl-canvas-container, .maplibregl-canvas { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
.maplibregl-canvas { outline: none; }
.maplibregl-marker { position: absolute; top: 0; left: 0; will-change: transform; }
.maplibregl-ctrl-bottom-left, .maplibregl-ctrl-bottom-right, .maplibregl-ctrl-top-left, .maplibregl-ctrl-top-right { display: none; }
`;

const RULES_ID = 'sluice-map-layout';

/** Adds the rules to the page once, whichever map comes first. */
export function ensureMapLayoutRules(doc: Document = document): void {
  if (doc.getElementById(RULES_ID)) return;
  const style = doc.createElement('style');
  style.id = RULES_ID;
  style.textContent = RULES;
  doc.head.appendChild(style);
}
