// One composer's upload queue as React state: reset when the conversation
// changes and when the composer goes away.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { browserPreviews, UploadQueue, type UploadLimits } from "./uploadQueue";
import { xhrUploader } from "./upload";

export function useUploadQueue(convo: string | null, limits: UploadLimits, prefix: string) {
  const limitsRef = useRef(limits);
  limitsRef.current = limits;
  const prefixRef = useRef(prefix);
  prefixRef.current = prefix;
  const queue = useMemo(
    () =>
      new UploadQueue({
        uploader: (c, file, progress) => xhrUploader(prefixRef.current)(c, file, progress),
        limits: () => limitsRef.current,
        previews: browserPreviews,
      }),
    [],
  );
  // Set during render so a file added right after a switch goes to the new conversation.
  queue.setConversation(convo);
  useEffect(() => () => queue.reset(), [queue]);
  const items = useSyncExternalStore(
    (l) => queue.subscribe(l),
    () => queue.items,
  );
  return { queue, items };
}
