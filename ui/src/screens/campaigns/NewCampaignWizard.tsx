// The New campaign wizard: Basics, Plan and Review; creates a draft campaign with its plan parameters.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Icon, ScreenLayout } from '@/components';
import { isPlanTooLarge } from '@/lib/campaign';
import { useStore } from '@/lib/store';
import { useGoBack } from '@/shell/useGoBack';
import { useTheme } from '@/theme';
import { BasicsStep, PlanStep, ReviewStep } from './WizardSteps';
import { buildCampaign, formParams, INITIAL_FORM, type WizardForm } from './wizardForm';

const STEP_KEYS = ['campaignNew.steps.basics', 'campaignNew.steps.plan', 'campaignNew.steps.review'];

function StepIndicator({ step }: { step: number }) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
      {STEP_KEYS.map((key, i) => {
        const reached = i <= step;
        const color = reached ? theme.accent : theme.colors.textFaint;
        return (
          <div key={key} style={{ display: 'flex', alignItems: 'center', gap: 6, flex: i < STEP_KEYS.length - 1 ? 1 : undefined }}>
            <span
              aria-current={i === step ? 'step' : undefined}
              style={{
                width: 22,
                height: 22,
                borderRadius: 11,
                display: 'inline-flex',
                alignItems: 'center',
                justifyContent: 'center',
                fontSize: 11,
                fontWeight: 700,
                color: reached ? '#fff' : color,
                background: reached ? theme.accent : 'transparent',
                border: `1px solid ${color}`,
              }}
            >
              {i + 1}
            </span>
            <span style={{ fontSize: 12, fontWeight: i === step ? 700 : 400, color: reached ? theme.accent : theme.colors.textMuted }}>{t(key)}</span>
            {i < STEP_KEYS.length - 1 ? <span style={{ flex: 1, height: 1, background: i < step ? theme.accent : theme.colors.border }} /> : null}
          </div>
        );
      })}
    </div>
  );
}

export function NewCampaignWizard() {
  const { t } = useTranslation();
  const theme = useTheme();
  const goBack = useGoBack('/campaigns');
  const [step, setStep] = useState(0);
  const [form, setForm] = useState<WizardForm>(INITIAL_FORM);
  const [nameError, setNameError] = useState(false);
  // A Create press counts only when its click began on the Review step: the second click of a double click on
  // the Plan step's Next lands on Create and must not create.
  const createArmed = useRef(false);
  const clickCount = useRef(0);
  useEffect(() => {
    createArmed.current = false;
  }, [step]);

  const update = (patch: Partial<WizardForm>) => {
    setForm((f) => ({ ...f, ...patch }));
    if (patch.name !== undefined && patch.name.trim() !== '') setNameError(false);
  };

  const left = () => (step === 0 ? goBack() : setStep(step - 1));
  const right = async () => {
    if (step === 0) {
      if (form.name.trim() === '') {
        setNameError(true);
        return;
      }
      setStep(1);
    } else if (step === 1) {
      if (isPlanTooLarge(formParams(form))) return;
      setStep(2);
    } else {
      // A keyboard press has no click count and no pointer before it.
      if (clickCount.current > 0 && !createArmed.current) return;
      try {
        await useStore.getState().addCampaign(buildCampaign(form));
      } catch (e) {
        // The wizard stays on the Review step; the store is unchanged.
        console.error('saving the campaign failed:', e);
        return;
      }
      goBack();
    }
  };

  return (
    <ScreenLayout scrollable={false}>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 10, padding: theme.density.pad, paddingBottom: 0 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <button type="button" aria-label={t(step === 0 ? 'campaignNew.cancel' : 'campaignNew.back')} onClick={left} style={{ border: 'none', background: 'transparent', padding: 4, cursor: 'pointer', lineHeight: 0 }}>
            <Icon name="arrow-left" size={20} color={theme.colors.text} />
          </button>
          <div style={{ display: 'flex', flexDirection: 'column' }}>
            <h2 style={{ margin: 0, fontSize: 18, fontWeight: 700 }}>{t('campaignNew.title')}</h2>
            <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{t('campaignNew.subtitle')}</span>
          </div>
        </div>
        <StepIndicator step={step} />
      </div>
      <div data-testid={`wizard-step-${step + 1}`} style={{ flex: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: theme.density.pad, padding: theme.density.pad }}>
        {step === 0 ? <BasicsStep form={form} update={update} nameError={nameError} /> : step === 1 ? <PlanStep form={form} update={update} /> : <ReviewStep form={form} />}
      </div>
      <div style={{ display: 'flex', gap: 10, padding: theme.density.pad, borderTop: `1px solid ${theme.colors.border}` }}>
        <Button label={t(step === 0 ? 'campaignNew.cancel' : 'campaignNew.back')} variant="ghost" icon="arrow-left" onPress={left} flex={1} />
        {/* A button of its own per step, so that nothing pressed on one step carries over to the next. */}
        <span
          key={step}
          style={{ flex: 1, display: 'flex' }}
          onMouseDown={(e) => {
            createArmed.current = e.detail <= 1;
          }}
          onClickCapture={(e) => {
            clickCount.current = e.detail;
          }}
        >
          <Button label={t(step === 2 ? 'campaignNew.create' : 'campaignNew.next')} icon={step === 2 ? undefined : 'arrow-right'} onPress={right} flex={1} />
        </span>
      </div>
    </ScreenLayout>
  );
}
