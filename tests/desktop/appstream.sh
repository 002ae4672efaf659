# Sourced by the checks that run AppStream's validator, so that they allow the same thing.
#
# The one warning allowed: AppStream 1.0 asks for a home page (0.16 did not), and the project has
# no public one yet; an invented address would be worse than none. Any other warning or error
# still fails. The day a real address exists it goes into a <url type="homepage"> of the metainfo
# and this allowance goes away.
appstream_allowed_warning=url-homepage-missing

# Runs appstreamcli with the given arguments (validate, validate-tree) and prints its report.
# Succeeds when the validation passes, or fails on the allowed warning alone; then
# appstream_allowance_used is yes.
appstream_validate() {
    local status=0 report allowed others
    appstream_allowance_used=no
    report=$(appstreamcli "$@" 2>&1) || status=$?
    echo "$report"
    [ "$status" -ne 0 ] || return 0
    allowed="^[[:space:]]*W: [^ ]+ $appstream_allowed_warning\\b"
    others=$(grep -E '^[[:space:]]*[EW]: ' <<<"$report" | grep -Ev "$allowed" || true)
    if [ -n "$others" ] || ! grep -Eq "$allowed" <<<"$report"; then
        return 1
    fi
    appstream_allowance_used=yes
}
