import { useTheme } from '@/theme';

const KEYFRAMES = '@keyframes sluice-indeterminate { from { left: -35%; } to { left: 100%; } }';

/** A thin bar with an accent segment sliding across while visible. */
export function IndeterminateBar({ visible }: { visible?: boolean }) {
  const theme = useTheme();
  return (
    <div
      role={visible ? 'progressbar' : undefined}
      style={{ position: 'relative', overflow: 'hidden', height: visible ? 2 : 0, width: '100%' }}
    >
      {visible ? (
        <>
          <style href="sluice-indeterminate" precedence="default">
            {KEYFRAMES}
          </style>
          <span
            data-segment=""
            style={{
              position: 'absolute',
              top: 0,
              bottom: 0,
              width: '35%',
              background: theme.accent,
              animation: 'sluice-indeterminate 1100ms linear infinite',
            }}
          />
        </>
      ) : null}
    </div>
  );
}
