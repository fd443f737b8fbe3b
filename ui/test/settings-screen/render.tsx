// The Settings screen with what the root layout adds around it: the saved language and theme applied, the tour
// layer and the shell's snackbar.
import { fireEvent, render, screen, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter } from 'react-router';
import { OnboardingProvider } from '@/onboarding';
import { i18n } from '@/i18n';
import { useOnboardingStore, useSettingsStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import { useUpdaterStore } from '@/lib/updater';
import { SettingsScreen } from '@/screens/settings';
import { Snackbar } from '@/shell';
import { useLanguage, useThemeSetting } from '@/shell/rootEffects';
import { applyThemeSetting } from '@/theme';

function Frame() {
  useLanguage();
  useThemeSetting();
  return (
    <>
      <SettingsScreen />
      <Snackbar />
    </>
  );
}

export function resetAll() {
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  useSettingsStore.setState({ ...useSettingsStore.getInitialState(), language: 'en', pendingLanguage: 'en' }, true);
  useOnboardingStore.setState(useOnboardingStore.getInitialState(), true);
  useUpdaterStore.setState(useUpdaterStore.getInitialState(), true);
  applyThemeSetting('system');
  void i18n.changeLanguage('en');
}

export function renderSettings() {
  return render(
    <I18nextProvider i18n={i18n}>
      <OnboardingProvider>
        <MemoryRouter initialEntries={['/settings']}>
          <Frame />
        </MemoryRouter>
      </OnboardingProvider>
    </I18nextProvider>,
  );
}

export const heading = () => screen.getByRole('heading', { level: 2 }).textContent;
export const sectionTitle = () => screen.getByRole('heading', { level: 3 }).textContent;
export const saveButton = () => screen.getByRole('button', { name: /^(Save|Salva)$/ }) as HTMLButtonElement;
export const press = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

/** Opens the section whose row reads `title`. */
export function openSection(title: string) {
  const nav = screen.getByRole('navigation');
  fireEvent.click(within(nav).getByRole('button', { name: title }));
}

/** Chooses `option` in the selection field captioned `label`. */
export function choose(label: string, option: string) {
  const field = screen.getByText(label).parentElement!;
  fireEvent.click(within(field).getByRole('button'));
  fireEvent.click(within(field).getByRole('option', { name: option }));
}

/** The label of the option a selection field shows. */
export function shownChoice(label: string): string {
  const field = screen.getByText(label).parentElement!;
  return within(field).getByRole('button').textContent ?? '';
}

export const limitField = (label: string) => screen.getByRole('textbox', { name: label }) as HTMLInputElement;

export function typeLimit(label: string, text: string) {
  fireEvent.change(limitField(label), { target: { value: text } });
}

export function storedSettings(): Record<string, unknown> | null {
  const raw = localStorage.getItem('sluice-settings');
  return raw ? (JSON.parse(raw) as { state: Record<string, unknown> }).state : null;
}
