export function McpPane() {
  return null;
}
