export interface ProfilesSectionProps {
  profile: string | null;
  agent: string | null;
  activeProfile: string | null;
  onSelect: (profile: string | null, agent: string | null) => void;
  onCopyToRepo: (name: string, entry: unknown) => void | Promise<void>;
}

export function ProfilesSection(_props: ProfilesSectionProps) {
  return null;
}
