import { useTheme } from '@/theme';
import { batteryColor } from './battery';
import { Icon } from './Icon';

export interface BatteryIconProps {
  /** 0 to 1, or null when unknown. */
  level: number | null;
  size?: number;
}

/** A battery outline filled to the level. */
export function BatteryIcon({ level, size = 18 }: BatteryIconProps) {
  const theme = useTheme();
  const color = batteryColor(theme, level);
  const x = size / 24;
  const fillWidth = level !== null && level > 0 ? Math.max(1.5, 14 * x * level) : 0;
  return (
    <span data-battery="" style={{ position: 'relative', display: 'inline-block', width: size, height: size, lineHeight: 0, color }}>
      <Icon name="battery" size={size} color={color} />
      {fillWidth > 0 ? (
        <span
          data-fill=""
          style={{
            position: 'absolute',
            left: 3 * x,
            top: 8 * x,
            height: 8 * x,
            width: fillWidth,
            borderRadius: 1.5 * x,
            background: color,
          }}
        />
      ) : null}
    </span>
  );
}
