// The client's plain buttons: one look per tone and size, so the class
// strings are written once.
import type { ButtonHTMLAttributes } from "react";

export type ButtonTone = "neutral" | "primary" | "danger" | "warn";
export type ButtonSize = "sm" | "xs";

const TONES: Record<ButtonTone, string> = {
  neutral: "bg-zinc-800 hover:bg-zinc-700",
  primary: "bg-sky-700 text-white hover:bg-sky-600",
  danger: "bg-red-800 text-white hover:bg-red-700",
  warn: "bg-amber-700 text-white hover:bg-amber-600",
};

const SIZES: Record<ButtonSize, string> = {
  sm: "px-3 py-1 text-sm",
  xs: "px-2 py-0.5 text-xs",
};

export const buttonClass = (tone: ButtonTone = "neutral", size: ButtonSize = "sm"): string =>
  `rounded disabled:opacity-40 ${TONES[tone]} ${SIZES[size]}`;

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tone?: ButtonTone;
  size?: ButtonSize;
}

export function Button({ tone = "neutral", size = "sm", className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={className ? `${buttonClass(tone, size)} ${className}` : buttonClass(tone, size)} {...rest} />;
}
