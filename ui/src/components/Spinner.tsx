export interface SpinnerProps {
  size?: number;
  color: string;
}

// The arc turns by a CSS transform animation, which the web view's compositor runs by itself; an SVG
// animation would be stepped on the page's own thread every frame. Spinners under an open dialog sheet stand
// still: the backdrop hides them, and every frame they would draw is taken from the dialog's own work (a
// firmware upload's replies wait on it).
const RULES = [
  '@keyframes sluice-spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }',
  '[data-spinner] { animation: sluice-spin 800ms linear infinite; }',
  ':root:has([data-sheet]) [data-spinner]:not([data-sheet] [data-spinner]) { animation-play-state: paused; }',
].join('\n');

/** A small rotating arc. */
export function Spinner({ size = 14, color }: SpinnerProps) {
  return (
    <>
      <style href="sluice-spin" precedence="default">
        {RULES}
      </style>
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        role="progressbar"
        aria-busy="true"
        data-spinner=""
      >
        <circle cx="12" cy="12" r="9" fill="none" stroke={color} strokeOpacity={0.25} strokeWidth={3} />
        <path d="M12 3 a9 9 0 0 1 9 9" fill="none" stroke={color} strokeWidth={3} strokeLinecap="round" />
      </svg>
    </>
  );
}
