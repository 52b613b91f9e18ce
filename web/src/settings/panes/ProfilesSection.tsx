// The Profiles section: the list, one profile's page, or one agent's page,
// by the view's selection.
import { Breadcrumb } from "../controls";
import { AgentPage } from "./AgentPage";
import { ProfilePage } from "./ProfilePage";
import { ProfilesList } from "./ProfilesList";

export interface ProfilesSectionProps {
  profile: string | null;
  agent: string | null;
  activeProfile: string | null;
  onSelect: (profile: string | null, agent: string | null) => void;
  onCopyToRepo: (name: string, entry: unknown) => void | Promise<void>;
}

export function ProfilesSection(props: ProfilesSectionProps) {
  const { profile, agent, onSelect } = props;
  const crumbs = ["Profiles", ...(profile ? [profile] : []), ...(profile && agent ? [agent] : [])];
  return (
    <div className="flex flex-col gap-4">
      {profile && <Breadcrumb items={crumbs} onSelect={(i) => (i === 0 ? onSelect(null, null) : onSelect(profile, null))} />}
      {!profile ? (
        <ProfilesList onOpenProfile={(p) => onSelect(p, null)} />
      ) : !agent ? (
        <ProfilePage
          profile={profile}
          activeProfile={props.activeProfile}
          onCopyToRepo={props.onCopyToRepo}
          onOpenProfile={(p) => onSelect(p, null)}
          onOpenAgent={(p, a) => onSelect(p, a)}
        />
      ) : (
        <AgentPage profile={profile} agent={agent} />
      )}
    </div>
  );
}
