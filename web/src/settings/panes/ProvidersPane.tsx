export function ProvidersPane() {
  return null;
}
