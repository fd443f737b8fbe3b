// Campaign screens in a memory router with the string tables, the tour layer, the snackbar and a recording map.
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nextProvider } from 'react-i18next';
import { createMemoryRouter, Outlet, RouterProvider, useLocation, useParams } from 'react-router';
import { OnboardingProvider } from '@/onboarding';
import { i18n } from '@/i18n';
import { MapFactoryContext } from '@/lib/map';
import { useStore } from '@/lib/store';
import { CampaignsScreen, NewCampaignWizard } from '@/screens/campaigns';
import type { FakeMapFactory } from '../support/fakeMap';

function Stand({ name }: { name: string }) {
  const { id } = useParams();
  return <p data-testid="elsewhere">{id ? `${name} ${id}` : name}</p>;
}

function Where() {
  return <span data-testid="path" hidden>{useLocation().pathname}</span>;
}

export interface ScreenRoutes {
  campaign?: ReactElement;
  navigate?: ReactElement;
}

export function renderCampaignRoutes(fake: FakeMapFactory, initial: string, screens: ScreenRoutes = {}) {
  const router = createMemoryRouter(
    [
      {
        path: '/',
        element: (
          <>
            <Outlet />
            <Where />
          </>
        ),
        children: [
          { path: 'campaigns', element: <CampaignsScreen /> },
          { path: 'campaign-new', element: <NewCampaignWizard /> },
          { path: 'campaign/:id', element: screens.campaign ?? <Stand name="campaign" /> },
          { path: 'campaign-navigate/:id', element: screens.navigate ?? <Stand name="navigate" /> },
          { path: 'review/:id', element: <Stand name="review" /> },
        ],
      },
    ],
    { initialEntries: [initial] },
  );
  const view = render(
    <I18nextProvider i18n={i18n}>
      <OnboardingProvider>
        <MapFactoryContext.Provider value={fake.factory}>
          <RouterProvider router={router} />
        </MapFactoryContext.Provider>
      </OnboardingProvider>
    </I18nextProvider>,
  );
  return { ...view, router };
}

/** The campaign part of the store back to its start, with no remembered eTrex and no message. */
export function resetCampaignStore() {
  const start = useStore.getInitialState();
  const keys = [
    'campaigns', 'campaignsLoaded', 'campaignAcquisitions', 'campaignParam', 'campaignMapStyle', 'campaignShowPoints',
    'campaignSurface', 'gpsSavedDevice', 'gpsConnecting', 'snackbar',
  ] as const;
  useStore.setState(Object.fromEntries(keys.map((k) => [k, start[k]])));
}
