import { useLayoutEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { useOnboarding } from './onboardingContext';

/** A plain wrapper that the guided tours can measure and highlight under `id`. */
export function CoachmarkTarget({ id, children, style }: { id: string; children?: ReactNode; style?: CSSProperties }) {
  const { register } = useOnboarding();
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    register(id, ref.current);
    return () => register(id, null);
  }, [id, register]);
  return (
    <div ref={ref} data-coachmark={id} style={style}>
      {children}
    </div>
  );
}
