export default function SettingsPage() {
  return <div class="reglages" />;
}
