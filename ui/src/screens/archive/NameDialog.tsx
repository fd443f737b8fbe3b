import { useEffect, useRef, useState } from 'react';
import { Button } from '@/components';
import { useTheme } from '@/theme';
import { DialogFrame } from '../save/DialogFrame';

/** Asks for a file name: the field (focused and selected on opening) followed by its extension. */
export function NameDialog({
  title,
  hint,
  initialName,
  extension,
  cancelLabel,
  confirmLabel,
  onCancel,
  onConfirm,
}: {
  title: string;
  hint: string;
  initialName: string;
  extension: string;
  cancelLabel: string;
  confirmLabel: string;
  onCancel: () => void;
  onConfirm: (name: string) => void;
}) {
  const theme = useTheme();
  const [name, setName] = useState(initialName);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  return (
    <DialogFrame title={title} onClose={onCancel}>
      <h2 style={{ margin: 0, fontSize: 16 }}>{title}</h2>
      <span style={{ fontSize: 13, color: theme.colors.textMuted }}>{hint}</span>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <input
          ref={field}
          aria-label={title}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') onConfirm(name);
          }}
          style={{
            flex: 1,
            height: 40,
            padding: '0 10px',
            border: `1px solid ${theme.colors.border}`,
            borderRadius: theme.borderRadius.md,
            background: theme.colors.surface,
            color: theme.colors.text,
            fontSize: 14,
          }}
        />
        <span data-testid="name-extension" style={{ color: theme.colors.textMuted }}>
          {extension}
        </span>
      </div>
      <div style={{ display: 'flex', gap: 8 }}>
        <Button label={cancelLabel} variant="ghost" flex={1} onPress={onCancel} />
        <Button label={confirmLabel} flex={1} onPress={() => onConfirm(name)} />
      </div>
    </DialogFrame>
  );
}
