import { useRef, type PointerEvent } from 'react';
import { moveWindow, pressWindow, releaseWindow, type PixelConverter, type WindowBounds, type WindowDrag } from './windowGesture';

export interface WindowGestureLayerProps {
  bounds: WindowBounds;
  /** Null until the chart exists; presses are ignored meanwhile. */
  converter: PixelConverter | null;
  lastSampleT: number | null;
  /** The bounds while dragging, and null when the drag ends. */
  onDrag: (bounds: { start: number; end: number } | null) => void;
  onCommit: (bounds: WindowBounds) => void;
}

/** A transparent layer over the chart that turns a horizontal drag into an integration window. */
export function WindowGestureLayer({ bounds, converter, lastSampleT, onDrag, onCommit }: WindowGestureLayerProps) {
  const drag = useRef<{ drag: WindowDrag; current: { start: number; end: number }; conv: PixelConverter } | null>(null);

  const x = (e: PointerEvent<HTMLDivElement>) => e.clientX - e.currentTarget.getBoundingClientRect().left;

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (!converter || e.button > 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const d = pressWindow(bounds, x(e), converter);
    drag.current = { drag: d, current: { start: d.start, end: d.end }, conv: converter };
    onDrag(drag.current.current);
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const g = drag.current;
    if (!g) return;
    g.current = moveWindow(g.drag, x(e), g.conv);
    onDrag(g.current);
  };
  const up = () => {
    const g = drag.current;
    if (!g) return;
    drag.current = null;
    onDrag(null);
    onCommit(releaseWindow(g.current, lastSampleT));
  };
  const cancel = () => {
    drag.current = null;
    onDrag(null);
  };

  return (
    <div
      data-testid="window-gesture"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={cancel}
      style={{ position: 'absolute', inset: 0, background: 'transparent', touchAction: 'pan-y', cursor: 'ew-resize' }}
    />
  );
}
