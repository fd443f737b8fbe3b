import * as Feather from 'react-feather';
import type { ComponentType, SVGAttributes } from 'react';

type FeatherIcon = ComponentType<SVGAttributes<SVGElement> & { size?: string | number; color?: string }>;

/** "x-circle" → "XCircle", the icon set's component name. */
function componentName(name: string): string {
  return name
    .split('-')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join('');
}

export interface IconProps {
  /** A feather glyph name ("battery", "x-circle", "chevron-down"). */
  name: string;
  size?: number;
  color?: string;
}

/** A named glyph of the icon set; an unknown name draws nothing. */
export function Icon({ name, size = 16, color = 'currentColor' }: IconProps) {
  const Glyph = (Feather as unknown as Record<string, FeatherIcon | undefined>)[componentName(name)];
  if (!Glyph) return null;
  return <Glyph size={size} color={color} data-icon={name} aria-hidden="true" />;
}
