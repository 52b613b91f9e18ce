// React's view of the cloud store.
import { useSyncExternalStore } from "react";
import { cloudStore, type CloudDevice, type CloudStoreState } from "./store";

export function useCloud(): CloudStoreState {
  return useSyncExternalStore(cloudStore.subscribe, cloudStore.getSnapshot);
}

const NO_DEVICES: readonly CloudDevice[] = [];

/** The active account's devices; one shared empty list in any other state. */
export function useCloudDevices(): readonly CloudDevice[] {
  const { snapshot } = useCloud();
  return snapshot?.state === "active" ? snapshot.devices : NO_DEVICES;
}
