// The composer's handle for files dropped anywhere on the page.
import { useCallback, useRef } from "react";
import type { ComposerApi } from "./Composer";

export function useComposerHandle() {
  const composer = useRef<ComposerApi | null>(null);
  const addFiles = useCallback((files: File[]) => composer.current?.add(files), []);
  return { composer, addFiles };
}
