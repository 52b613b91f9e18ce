// A change counter with listeners, the shape useSyncExternalStore reads.
export class Emitter {
  private listeners = new Set<() => void>();
  private revision = 0;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Rises with every change. */
  getRevision = (): number => this.revision;

  protected changed(): void {
    this.revision++;
    for (const l of this.listeners) l();
  }
}
