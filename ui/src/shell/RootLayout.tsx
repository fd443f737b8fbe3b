import { Outlet } from 'react-router';
import { MigrationGate } from '@/lib/db';
import { OnboardingProvider } from '@/onboarding';
import { useTheme } from '@/theme';
import { BottomBar } from './BottomBar';
import { EtrexPasskeyPrompt } from './EtrexPasskeyPrompt';
import { ConfirmDialog } from './ConfirmDialog';
import { ReconnectOverlay } from './ReconnectOverlay';
import { useBoardRefreshOnConnect, useLanguage, useRouteGuard, useThemeSetting, useUpdateCheckAtStart } from './rootEffects';
import { useShellServices } from './services';
import { SCREEN_CONTENT_STACKING } from '@/components/layers';
import { Snackbar } from './Snackbar';
import { TopBar } from './TopBar';
import { UpdateBanner } from './UpdateBanner';

/** The frame around every screen: the start-up gate, the tours, then the bars, the screen and the overlays. */
export function RootLayout() {
  useLanguage();
  useThemeSetting();
  useUpdateCheckAtStart();
  useRouteGuard();
  useBoardRefreshOnConnect(useShellServices());
  return (
    <MigrationGate>
      <OnboardingProvider>
        <ShellView />
      </OnboardingProvider>
    </MigrationGate>
  );
}

/** The bars around the screen; the snackbar and the overlays are drawn in their layers above all of it. */
function ShellView() {
  const theme = useTheme();
  return (
    <div data-testid="shell" style={{ display: 'flex', flexDirection: 'column', height: '100%', background: theme.colors.bg, color: theme.colors.text }}>
      <TopBar />
      <main style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', ...SCREEN_CONTENT_STACKING }}>
        <Outlet />
      </main>
      <BottomBar />
      <Snackbar />
      <ConfirmDialog />
      {/* Once for every screen: pairing starts from the card, the geotagging after a save and the plan upload. */}
      <EtrexPasskeyPrompt />
      <ReconnectOverlay />
      <UpdateBanner />
    </div>
  );
}
