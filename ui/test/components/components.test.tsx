import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BatteryIcon,
  batteryColor,
  batteryLevel,
  CoachmarkTarget,
  IndeterminateBar,
  ScreenLayout,
  SegmentedControl,
  SelectDropdown,
  SluiceLogo,
  TextField,
  Toggle,
  useOnboarding,
  type OnboardingContextValue,
} from '@/components';
import { OnboardingProvider } from '@/onboarding';
import { darkTheme, lightTheme, useThemeEngine } from '@/theme';

afterEach(() => {
  cleanup();
  act(() => useThemeEngine.setState({ adaptive: true, selected: 'light', systemScheme: 'light' }));
});

function css(color: string): string {
  const probe = document.createElement('div');
  probe.style.color = color;
  return probe.style.color;
}

describe('battery', () => {
  it.each([
    [0, null],
    [10.8, 0],
    [9, 0],
    [12.9, 0.5],
    [15, 1],
    [16, 1],
  ])('batteryLevel(%s) is %s', (v, level) => {
    const got = batteryLevel(v);
    if (level === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(level, 12);
  });

  it.each([
    [null, 'textMuted'],
    [0.29, 'err'],
    [0.3, 'warn'],
    [0.5, 'warn'],
    [0.7, 'textMuted'],
    [1, 'textMuted'],
  ] as const)('level %s is drawn in %s', (level, key) => {
    expect(batteryColor(lightTheme, level)).toBe(lightTheme.colors[key]);
    render(<BatteryIcon level={level} size={24} />);
    const icon = document.querySelector('[data-battery]') as HTMLElement;
    expect(icon.style.color).toBe(css(lightTheme.colors[key]));
    cleanup();
  });

  it('fills the bar to the level, at least 1.5 px above 0, nothing at 0', () => {
    render(<BatteryIcon level={0.5} size={24} />);
    expect((document.querySelector('[data-fill]') as HTMLElement).style.width).toBe('7px');
    cleanup();
    render(<BatteryIcon level={0.01} size={24} />);
    expect((document.querySelector('[data-fill]') as HTMLElement).style.width).toBe('1.5px');
    cleanup();
    render(<BatteryIcon level={0} />);
    expect(document.querySelector('[data-fill]')).toBeNull();
  });
});

describe('SelectDropdown', () => {
  const options = [
    { value: 'a', label: 'Alpha' },
    { value: 'b', label: 'Beta' },
  ];

  it('shows the value itself when no option matches', () => {
    render(<SelectDropdown value="1" options={options} onChange={() => {}} />);
    expect(screen.getByRole('button').textContent).toBe('1');
  });

  it('opens, marks the chosen row, and closes after a choice', () => {
    const onChange = vi.fn();
    render(<SelectDropdown value="b" options={options} onChange={onChange} />);
    expect(screen.getByRole('button').textContent).toBe('Beta');
    fireEvent.click(screen.getByRole('button'));
    const rows = screen.getAllByRole('option');
    expect(rows.map((r) => r.getAttribute('aria-selected'))).toEqual(['false', 'true']);
    expect(rows[1].querySelector('[data-icon="check"]')).not.toBeNull();
    expect(rows[0].querySelector('[data-icon="check"]')).toBeNull();
    fireEvent.click(rows[0]);
    expect(onChange).toHaveBeenCalledWith('a');
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('TextField', () => {
  it('shows the clear icon only while it holds text', () => {
    const onClear = vi.fn();
    const { rerender } = render(<TextField label="Host" value="" onChange={() => {}} onClear={onClear} />);
    expect(document.querySelector('[data-icon="x-circle"]')).toBeNull();
    rerender(<TextField label="Host" value="tarn.local" onChange={() => {}} onClear={onClear} />);
    fireEvent.click(screen.getByRole('button'));
    expect(onClear).toHaveBeenCalledOnce();
    rerender(<TextField label="Host" value="tarn.local" onChange={() => {}} />);
    expect(document.querySelector('[data-icon="x-circle"]')).toBeNull();
  });

  it('reports typed text, takes the accent border while focused, and hides secure entries', () => {
    const onChange = vi.fn();
    render(<TextField label="Password" value="" onChange={onChange} secureTextEntry />);
    const input = screen.getByLabelText('Password') as HTMLInputElement;
    expect(input.type).toBe('password');
    fireEvent.change(input, { target: { value: 'abc' } });
    expect(onChange).toHaveBeenCalledWith('abc');
    fireEvent.focus(input);
    expect(input.style.borderColor).toBe(css(lightTheme.accent));
    fireEvent.blur(input);
    expect(input.style.borderColor).toBe(css(lightTheme.colors.border));
  });
});

describe('controls', () => {
  it('Toggle reports the opposite value', () => {
    const onChange = vi.fn();
    render(<Toggle value={false} onChange={onChange} />);
    fireEvent.click(screen.getByRole('switch'));
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it('SegmentedControl reports its segments as tabs', () => {
    const onChange = vi.fn();
    render(
      <SegmentedControl
        segments={[
          { value: 'ble', label: 'Bluetooth', icon: 'bluetooth' },
          { value: 'network', label: 'Network', icon: 'wifi' },
        ]}
        value="ble"
        onChange={onChange}
      />,
    );
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.getAttribute('aria-selected'))).toEqual(['true', 'false']);
    fireEvent.click(tabs[1]);
    expect(onChange).toHaveBeenCalledWith('network');
  });

  it('IndeterminateBar has no height while hidden', () => {
    const { container, rerender } = render(<IndeterminateBar visible={false} />);
    expect((container.firstChild as HTMLElement).style.height).toBe('0px');
    expect(container.querySelector('[data-segment]')).toBeNull();
    rerender(<IndeterminateBar visible />);
    expect((container.firstChild as HTMLElement).style.height).toBe('2px');
    expect(container.querySelector('[data-segment]')).not.toBeNull();
  });

  it('SluiceLogo draws its ground line by theme', () => {
    const { container } = render(<SluiceLogo />);
    expect(container.querySelector('rect')!.getAttribute('fill')).toBe('#3B2D2F');
    act(() => useThemeEngine.getState().setSystemScheme('dark'));
    expect(container.querySelector('rect')!.getAttribute('fill')).toBe(darkTheme.colors.text);
  });
});

describe('tour context', () => {
  const OUTSIDE = 'useOnboarding must be used within OnboardingProvider';

  it('fails outside the provider with the exact text', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    function Reader() {
      useOnboarding();
      return null;
    }
    expect(() => render(<Reader />)).toThrow(OUTSIDE);
    expect(() => render(<CoachmarkTarget id="x">child</CoachmarkTarget>)).toThrow(OUTSIDE);
    errors.mockRestore();
  });

  it('registers a target while mounted and a screen as the scroller', () => {
    let ctx!: OnboardingContextValue;
    function Grab() {
      ctx = useOnboarding();
      return null;
    }
    const { rerender } = render(
      <OnboardingProvider>
        <Grab />
        <ScreenLayout>
          <CoachmarkTarget id="live.chart" style={{ width: 10, height: 10 }}>
            chart
          </CoachmarkTarget>
        </ScreenLayout>
      </OnboardingProvider>,
    );
    const el = document.querySelector('[data-coachmark="live.chart"]') as HTMLElement;
    vi.spyOn(el, 'getBoundingClientRect').mockReturnValue({ left: 5, top: 40, width: 100, height: 20 } as DOMRect);
    expect(ctx.measure('live.chart')).toEqual({ x: 5, y: 40, width: 100, height: 20 });
    expect(ctx.measure('unknown')).toBeNull();

    const scroller = document.querySelector('[data-screen="scroll"]') as HTMLElement;
    const scrollTo = vi.fn();
    scroller.scrollTo = scrollTo as unknown as typeof scroller.scrollTo;
    vi.spyOn(scroller, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 300, height: 300 } as DOMRect);
    ctx.scrollIntoView('live.chart');
    expect(scrollTo).toHaveBeenCalledWith({ top: 0, behavior: 'smooth' });

    rerender(
      <OnboardingProvider>
        <Grab />
      </OnboardingProvider>,
    );
    expect(ctx.measure('live.chart')).toBeNull();
  });
});
