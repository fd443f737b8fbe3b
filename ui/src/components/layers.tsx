// What is drawn over the screens, and in which order. The screen content is its own stacking context under all
// of these, so no layer of a screen (a chart's gesture layer, a busy veil) can rise above a dialog.
import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

/** Lowest first: a later layer is drawn above, and takes the presses, of every earlier one. */
export const LAYERS = {
  /** The guided tour's ring and card: above its screen, under any dialog. */
  tour: 10,
  /** Dialogs and sheets that a screen opens (save, file name, pickers, full screen). */
  screenDialog: 20,
  snackbar: 30,
  confirm: 40,
  reconnect: 50,
  updateBanner: 60,
} as const;

export type LayerName = keyof typeof LAYERS;

/** Draws its children in the named layer, at the end of the page, whatever screen mounted them. */
export function Layer({ name, children }: { name: LayerName; children: ReactNode }) {
  return createPortal(
    <div data-layer={name} style={{ position: 'relative', zIndex: LAYERS[name] }}>
      {children}
    </div>,
    document.body,
  );
}

/** Style of the screen content: a stacking context of its own, under every layer. */
export const SCREEN_CONTENT_STACKING = { isolation: 'isolate' } as const;
