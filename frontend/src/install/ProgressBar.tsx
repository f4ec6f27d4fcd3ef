import type { BarView } from "./rules";

type Props = { view: BarView; valueText: string; name: string };

/** The install bar's 8 px pill: exact width when measured, a sweep otherwise. */
export function ProgressBar({ view, valueText, name }: Props) {
  const fill = view.determinate ? (
    <div className="progress-fill" style={{ width: `${view.fraction}%` }} />
  ) : view.indeterminate ? (
    <div className="progress-fill progress-indeterminate" />
  ) : (
    <div className="progress-fill" style={{ width: "0%" }} />
  );
  return (
    <div
      className="install-progress"
      role="progressbar"
      aria-label={name}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={view.indeterminate ? undefined : view.percent}
      aria-valuetext={valueText}
    >
      {fill}
    </div>
  );
}
