import { version } from '../../../package.json';

/** The interface's own version number, "—" when the build carries none. */
export const APP_VERSION_TEXT: string = version || '—';

/** The desktop shell the interface runs in, shown after "Web / ". */
export const DESKTOP_SHELL_NAME = 'WebKitGTK';

export const PLATFORM_TEXT = `Web / ${DESKTOP_SHELL_NAME}`;
