// The Archive screen in a memory router with the string tables, the tour layer and the shell's confirm dialog.
import { render } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { createMemoryRouter, Outlet, RouterProvider, useParams } from 'react-router';
import { OnboardingProvider } from '@/onboarding';
import { i18n } from '@/i18n';
import { ArchiveScreen } from '@/screens/archive';
import { ConfirmDialog } from '@/shell';

function Review() {
  return <p data-testid="review">review {useParams().id}</p>;
}

export function renderArchive() {
  const router = createMemoryRouter(
    [
      {
        path: '/',
        element: (
          <>
            <Outlet />
            <ConfirmDialog />
          </>
        ),
        children: [
          { path: 'archive', element: <ArchiveScreen /> },
          { path: 'review/:id', element: <Review /> },
        ],
      },
    ],
    { initialEntries: ['/archive'] },
  );
  const view = render(
    <I18nextProvider i18n={i18n}>
      <OnboardingProvider>
        <RouterProvider router={router} />
      </OnboardingProvider>
    </I18nextProvider>,
  );
  return { ...view, router };
}
