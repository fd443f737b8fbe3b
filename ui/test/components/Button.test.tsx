import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Button, buttonColors, type ButtonVariant } from '@/components';
import { darkTheme, lightTheme, useThemeEngine } from '@/theme';

afterEach(() => {
  cleanup();
  act(() => useThemeEngine.setState({ adaptive: true, selected: 'light', systemScheme: 'light' }));
});

/** The browser's normalised form of a colour, to compare with the rendered style. */
function css(color: string): string {
  const probe = document.createElement('div');
  probe.style.color = color;
  expect(probe.style.color).not.toBe('');
  return probe.style.color;
}

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('button colours', () => {
  const t = lightTheme;
  it.each<[ButtonVariant, boolean, string, string, string]>([
    ['primary', false, '#6e3759', '#6e3759', '#fff'],
    ['primary', true, '#6e375950', '#6e375950', t.colors.textFaint],
    ['ghost', false, 'transparent', t.colors.border, t.colors.textMuted],
    ['ghost', true, 'transparent', t.colors.border, t.colors.textMuted],
    ['tinted', false, '#6e375918', '#6e375940', '#6e3759'],
    ['tinted', true, 'transparent', t.colors.border, t.colors.textFaint],
    ['destructive', false, '#b8462e18', '#b8462e60', '#b8462e'],
    ['destructive', true, '#b8462e18', '#b8462e60', '#b8462e'],
  ])('%s, disabled %s', (variant, disabled, background, border, label) => {
    expect(buttonColors(t, variant, disabled)).toEqual({ background, border, label });
    render(<Button label="Go" onPress={() => {}} variant={variant} disabled={disabled} />);
    const style = screen.getByRole('button').style;
    expect(style.background || style.backgroundColor).toBe(css(background));
    expect(style.borderColor).toBe(css(border));
    expect(style.color).toBe(css(label));
  });

  it('restyles when the theme changes', () => {
    render(<Button label="Go" onPress={() => {}} />);
    act(() => useThemeEngine.getState().setSystemScheme('dark'));
    expect(screen.getByRole('button').style.borderColor).toBe(css(darkTheme.accent));
  });
});

describe('Button', () => {
  it('is busy while the returned promise is pending and ignores presses', async () => {
    const d = deferred();
    const onPress = vi.fn(() => d.promise);
    render(<Button label="Save" icon="save" onPress={onPress} />);
    const button = screen.getByRole('button');
    fireEvent.click(button);
    fireEvent.click(button);
    expect(onPress).toHaveBeenCalledTimes(1);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.style.opacity).toBe('0.6');
    expect(button.querySelector('[data-spinner]')).not.toBeNull();
    expect(button.querySelector('[data-icon="save"]')).toBeNull();

    await act(async () => d.resolve());
    expect(button.getAttribute('aria-busy')).toBeNull();
    expect(button.querySelector('[data-icon="save"]')).not.toBeNull();
    fireEvent.click(button);
    expect(onPress).toHaveBeenCalledTimes(2);
  });

  it('recovers after a rejection', async () => {
    const failing = deferred();
    const press = vi.fn(() => failing.promise);
    render(<Button label="Again" onPress={press} />);
    const button = screen.getByRole('button');
    fireEvent.click(button);
    expect(button.getAttribute('aria-busy')).toBe('true');
    await act(async () => {
      failing.reject(new Error('bad'));
      await failing.promise.catch(() => {});
    });
    expect(button.getAttribute('aria-busy')).toBeNull();
    fireEvent.click(button);
    expect(press).toHaveBeenCalledTimes(2);
  });

  it('never becomes busy by itself when onPress returns nothing', () => {
    const onPress = vi.fn();
    render(<Button label="Go" onPress={onPress} />);
    fireEvent.click(screen.getByRole('button'));
    fireEvent.click(screen.getByRole('button'));
    expect(onPress).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('button').getAttribute('aria-busy')).toBeNull();
  });

  it('ignores presses while disabled or busy by prop', () => {
    const onPress = vi.fn();
    const { rerender } = render(<Button label="Go" onPress={onPress} disabled />);
    fireEvent.click(screen.getByRole('button'));
    rerender(<Button label="Go" onPress={onPress} busy />);
    fireEvent.click(screen.getByRole('button'));
    expect(onPress).not.toHaveBeenCalled();
    expect(screen.getByRole('button').querySelector('[data-spinner]')).not.toBeNull();
  });

  it('does not update after being removed while busy', async () => {
    const d = deferred();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { unmount } = render(<Button label="Go" onPress={() => d.promise} />);
    fireEvent.click(screen.getByRole('button'));
    unmount();
    await act(async () => d.resolve());
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
